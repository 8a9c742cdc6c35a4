// The subcommands of kelpie-cli, one small class each.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kelpie::cli {

class Command {
  public:
    virtual ~Command() = default;
    virtual const char* name() const = 0;
    virtual const char* summary() const = 0;
    virtual std::string usage() const = 0;
    // args excludes the program and command names. Returns the exit status.
    virtual int run(const std::vector<std::string>& args) = 0;
};

std::vector<std::unique_ptr<Command>> all_commands();

} // namespace kelpie::cli
