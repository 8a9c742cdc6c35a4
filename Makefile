# Kelpie: set up, build, test and demonstrate on Debian 12 (run as root for `deps`).
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
DEMO_DIR   ?= demo-out

PACKAGES := cmake g++ make pkg-config git \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libgsl-dev zlib1g-dev libssl-dev libpugixml-dev libopenjp2-7-dev \
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev xvfb xauth \
  procps libopenjp2-tools segyio-bin python3-segyio libsegyio-dev python3-jpylyzer \
  slurmctld slurmd slurm-client munge parallel clang-format \
  clang libclang-rt-14-dev

.PHONY: all deps configure build test test-asan fuzz demo bench clean format-check screenshots

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  SUDO=; [ "$$(id -u)" -eq 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@sh codec/install-openjpeg.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKELPIE_SANITIZE=ON -DKELPIE_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE slow

# libFuzzer targets (clang, ASan, UBSan) in their own build folder, each run for FUZZ_SECONDS.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELPIE_FUZZ=ON -DBUILD_TESTING=OFF -DKELPIE_BUILD_UI=OFF -DKELPIE_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every C++ source as the committed .clang-format lays it out.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# Pictures of every tab of the window with a real file, the histogram and the help window, at 100 % and
# 200 % scaling, drawn on a virtual display: $(BUILD)/screenshots/*.png and $(BUILD)/screenshots/200/*.png.
SCREENSHOT_FILE ?= ../shared/data/segy/20180312135640.seg
screenshots: deps
	$(MAKE) build
	xvfb-run -a -s "-screen 0 1920x1200x24" $(BUILD)/bin/kelpie_screenshots $(BUILD)/screenshots $(SCREENSHOT_FILE)
	QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 3840x2400x24" $(BUILD)/bin/kelpie_screenshots $(BUILD)/screenshots/200 $(SCREENSHOT_FILE)

demo: deps
	$(MAKE) build
	$(BUILD)/bin/kelpie-cli demo $(DEMO_DIR)

bench: deps
	$(MAKE) build
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEMO_DIR)
