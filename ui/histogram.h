// The amplitude histogram window: the cumulative percentage of a file's samples against absolute
// amplitude over the largest, up to the clip level of its scan.
#pragma once

#include <QWidget>

#include <cstdint>
#include <span>

namespace kelpie::ui {

class histogram : public QWidget {
    Q_OBJECT
  public:
    // counts: the scan's histogram of absolute amplitudes (read here, not kept); fraction: its clip level
    // over the largest absolute amplitude; title: the file as the input list shows it.
    histogram(std::span<const std::int32_t> counts, double fraction, const QString& title,
              QWidget* parent = nullptr);
};

} // namespace kelpie::ui
