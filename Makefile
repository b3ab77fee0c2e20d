# Entry points for people and CI. `make demo` is the main job (the example firmware
# flashed into the simulated handset and verified); `make test` runs every test, in the
# normal build, in the sanitizer build and in the Windows build under Wine. Each installs
# what its build needs first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build build-asan windows demo test test-normal test-asan test-windows bench \
	format format-check clean

all: build

setup:
	@scripts/setup-deps.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBORVANE_SANITIZE=ON -DBORVANE_BUILD_KESTRIN=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The Windows build: borvane.dll, borvane.exe and the portable tests, cross-built with
# MinGW-w64 (cmake/mingw-w64.cmake). Its tests run under Wine against the Linux build's
# handset simulator, so that build comes first.
windows: build
	scripts/setup-windows-deps.sh $(WIN_BUILD)
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGTest_DIR=$(abspath $(WIN_BUILD))/googletest/lib/cmake/GTest \
	  -DBORVANE_LINUX_BUILD=$(abspath $(BUILD))
	cmake --build $(WIN_BUILD) -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Its own ctest run, then the Win32 dialog's screenshot run (about 30 s; the PNGs land in
# $(WIN_BUILD)/screenshots). The Wine session (wine_session.sh) is the fixture of every test.
# One test at a time: the serial tests' replies are timed by the driver's read
# intervals, which a second Wine program on a busy machine could stretch.
test-windows: windows
	ctest --test-dir $(WIN_BUILD) --output-on-failure
	scripts/screenshots-windows.sh $(WIN_BUILD) $(WIN_BUILD)/screenshots

test: test-normal test-asan test-windows

bench: build
	bench/run-all.sh $(BUILD)

# The sources in the layout of .clang-format: `make format` rewrites them, `make
# format-check` (run by CI) fails on any file that differs.
SOURCES = git ls-files '*.cpp' '*.h' '*.c'

format: setup
	$(SOURCES) | xargs clang-format -i

format-check: setup
	$(SOURCES) | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD)
