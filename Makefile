# Entry points for people and CI. `make demo` is the main job (the example firmware
# flashed into the simulated handset and verified); `make test` runs every test, in the
# normal build, in the sanitizer build, in the Windows build under Wine, and runs every
# fuzz target briefly in the libFuzzer build. Each installs what its build needs first.

BUILD      ?= build
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
FUZZ_BUILD ?= build-fuzz
DIST       ?= dist
DIST_BUILD ?= build-dist
# Seconds per fuzz target: FUZZ_TEST_SECONDS in `make test`, FUZZ_SECONDS in `make fuzz`
# (before a release). scripts/fuzz-run.sh runs two targets at a time (FUZZ_JOBS).
FUZZ_TEST_SECONDS ?= 30
FUZZ_SECONDS      ?= 600
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build build-asan build-fuzz windows demo test test-normal test-asan \
	test-fuzz test-windows fuzz bench format format-check clean dist test-dist

all: build

setup:
	@scripts/setup-deps.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DBORVANE_SANITIZE=ON -DBORVANE_BUILD_KESTRIN=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The libFuzzer build: clang, the kernel layers and the fuzz targets only (tests/fuzz/),
# every object with coverage, ASan and UBSan. A target that no longer compiles fails here.
build-fuzz: setup
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBORVANE_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

# The Windows build: borvane.dll, borvane.exe and the portable tests, cross-built with
# MinGW-w64 (cmake/mingw-w64.cmake). Its tests run under Wine against the Linux build's
# handset simulator, so that build comes first.
windows: build
	scripts/setup-windows-deps.sh $(WIN_BUILD)
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGTest_DIR=$(abspath $(WIN_BUILD))/googletest/lib/cmake/GTest \
	  -DBORVANE_LINUX_BUILD=$(abspath $(BUILD)) \
	  -DSQLite3_INCLUDE_DIR=$(abspath $(WIN_BUILD))/sqlite/include \
	  -DSQLite3_LIBRARY=$(abspath $(WIN_BUILD))/sqlite/lib/libsqlite3.a \
	  -DBORVANE_HTTPLIB_INCLUDE_DIR=$(abspath $(WIN_BUILD))/httplib/include
	cmake --build $(WIN_BUILD) -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

test-normal: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

ASAN_CTEST = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
test-asan: build-asan
	$(ASAN_CTEST)

# Its own ctest run, then the Win32 dialog's screenshot run (about 30 s; the PNGs land in
# $(WIN_BUILD)/screenshots). The Wine session (wine_session.sh) is the fixture of every test.
# One test at a time: the serial tests' replies are timed by the driver's read
# intervals, which a second Wine program on a busy machine could stretch.
WINDOWS_CTEST = ctest --test-dir $(WIN_BUILD) --output-on-failure && \
	scripts/screenshots-windows.sh $(WIN_BUILD) $(WIN_BUILD)/screenshots
test-windows: windows
	$(WINDOWS_CTEST)

# Every fuzz target for FUZZ_TEST_SECONDS from a scratch copy of its checked-in corpus;
# any finding fails.
test-fuzz: build-fuzz
	scripts/fuzz-run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS)

# Everything, in an order that keeps both cores busy: the sanitizer build's tests mostly
# wait on paced serial lines, so they run in the background while the fuzz, Windows and
# release builds compile; the fuzz runs, the Wine tests (timed by the serial driver under
# Wine) and the installed packages' tests come after, on a machine no build is loading
# (scripts/test-rest.sh).
test: test-normal build-asan
	BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) WIN_BUILD=$(WIN_BUILD) FUZZ_BUILD=$(FUZZ_BUILD) \
	  DIST=$(DIST) DIST_BUILD=$(DIST_BUILD) JOBS=$(JOBS) FUZZ_TEST_SECONDS=$(FUZZ_TEST_SECONDS) \
	  scripts/test-rest.sh

# The long run before a release: FUZZ_SECONDS per target (make fuzz FUZZ_SECONDS=1800).
fuzz: build-fuzz
	scripts/fuzz-run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	bench/run-all.sh $(BUILD)

# The sources in the layout of .clang-format: `make format` rewrites them, `make
# format-check` (run by CI) fails on any file that differs.
SOURCES = git ls-files '*.cpp' '*.h' '*.c'

format: setup
	$(SOURCES) | xargs clang-format -i

format-check: setup
	$(SOURCES) | xargs clang-format --dry-run --Werror

# The release artefacts in $(DIST)/ (README: "Making a release"): the .deb, the Windows
# zip and installer, SHA256SUMS, each from a clean build of the last commit in
# $(DIST_BUILD). `make test-dist` installs them as a user would and runs them (the .deb
# with apt-get on this machine, then purged; the installer in a scratch Wine prefix), and
# checks that a second build of the .deb and the zip gives the same bytes.
dist: setup
	scripts/setup-windows-deps.sh $(WIN_BUILD)
	JOBS=$(JOBS) WINDOWS_SQLITE=$(abspath $(WIN_BUILD))/sqlite \
	  packaging/make-dist.sh $(DIST) $(DIST_BUILD) all

test-dist: dist
	tests/dist/run.sh $(DIST) $(DIST_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD) $(DIST_BUILD) $(DIST)
