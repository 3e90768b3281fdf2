# Thin targets over CMake. Each one installs what it needs first, so a fresh
# Debian or Ubuntu machine needs nothing else.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS)

PREFIX ?= /usr/local

.PHONY: deps build scanner test test-sanitize fuzz build-windows test-windows demo run bench clean \
  examples screenshot format tidy install package test-package package-windows test-package-windows

deps:
	@scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: build
	QT_QPA_PLATFORM=offscreen ctest --test-dir build/default $(CTEST_FLAGS)

# brevolt-scan alone, without Qt or GoogleTest: the quick build.
scanner:
	@scripts/install-deps scanner
	cmake --preset scanner
	cmake --build --preset scanner -j $(JOBS)

# Installs the programs, man pages, completions, desktop entry, icons and
# examples under PREFIX, below DESTDIR when it is set (for staging).
install: build
	DESTDIR="$(DESTDIR)" cmake --install build/default --prefix "$(PREFIX)"

# build/packages/brevolt_<version>_<arch>.deb from the default build.
package: build
	@scripts/install-deps package
	rm -f build/packages/brevolt_*.deb
	cpack --config build/default/CPackConfig.cmake -B build/packages
	lintian --fail-on error --display-level ">=warning" build/packages/brevolt_*.deb

# Installs the package on this machine, checks it and removes it again:
# for CI, or as root on a machine that can take it.
test-package: package
	scripts/test-package build/packages/brevolt_*.deb

# Everything for 64-bit Windows: the core, the command-line programs, the
# catalog and the window (against the Qt and the SQLite that
# scripts/build-qt-windows and scripts/build-sqlite-windows build once and
# cache); test-windows runs their tests under Wine, and the installed
# brevolt.exe started on Xvfb.
build-windows:
	@scripts/install-deps windows
	cmake --preset windows -DBREVOLT_QT_WINDOWS="$$(scripts/build-qt-windows --prefix)" \
	  -DBREVOLT_SQLITE_WINDOWS="$$(scripts/build-sqlite-windows --prefix)"
	cmake --build --preset windows -j $(JOBS)

test-windows: build-windows
	WINEDEBUG=-all WINEPREFIX=$(CURDIR)/build/wine-prefix ctest --test-dir build/windows --output-on-failure

# build/packages/brevolt-<version>-win64.zip from the Windows build, and a
# check of it under Wine.
package-windows: build-windows
	rm -f build/packages/brevolt-*-win64.zip build/packages/brevolt-*-setup.exe
	cpack --config build/windows/CPackConfig.cmake -B build/packages

test-package-windows: package-windows
	WINEDEBUG=-all WINEPREFIX=$(CURDIR)/build/wine-prefix \
	  scripts/test-package-windows build/packages/brevolt-*-win64.zip build/packages/window-from-zip.png
	WINEDEBUG=-all WINEPREFIX=$(CURDIR)/build/wine-prefix \
	  scripts/test-installer-windows build/packages/brevolt-*-setup.exe build/packages/window-installed.png

# Every native test built with AddressSanitizer and UBSan; any report fails.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer-suppressions.txt

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	$(SANITIZER_ENV) QT_QPA_PLATFORM=offscreen ctest --test-dir build/sanitize $(CTEST_FLAGS)

# libFuzzer targets with ASan and UBSan, each run for FUZZ_SECONDS, seeded
# with examples/, the seeds in fuzz/seeds and the regression inputs. A crash
# leaves its input in build/fuzz/artifacts and fails the target.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = read_audio_info deep_check version_to_number carve

fuzz:
	@scripts/install-deps fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@mkdir -p build/fuzz/artifacts
	@for target in $(FUZZ_TARGETS); do \
	  corpus=build/fuzz/corpus/$$target; mkdir -p $$corpus; \
	  seeds="tests/fuzz-regressions/$$target"; \
	  [ -d fuzz/seeds/$$target ] && seeds="$$seeds fuzz/seeds/$$target"; \
	  case $$target in read_audio_info|deep_check) seeds="$$seeds examples/ok examples/damaged";; esac; \
	  echo "fuzzing $$target for $(FUZZ_SECONDS) s"; \
	  build/fuzz/fuzz/$${target}_fuzzer $$corpus $$seeds -max_total_time=$(FUZZ_SECONDS) \
	    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/ -max_len=65536 \
	    2>build/fuzz/$$target.log || { tail -40 build/fuzz/$$target.log; exit 1; }; \
	  grep -E "stat::number_of_executed_units|cov:" build/fuzz/$$target.log | tail -2; \
	done

clean:
	rm -rf build

# The examples: every reason the scanner reports. Codes 1 and 4 only arise
# for paths given directly, so the demo names two such paths as well. A
# report of damaged files (status 1) is the expected outcome here.
demo: scanner
	build/scanner/src/scan/brevolt-scan examples/ \
	  examples/damaged/04-renamed.wav.bak examples/damaged/01-deleted.wav; \
	  status=$$?; [ $$status -eq 0 ] || [ $$status -eq 1 ]

bench: build
	@scripts/install-deps bench
	bench/run $(BENCH_ARGS)

examples:
	scripts/make-examples

# The window. Needs a display; on a machine without one use xvfb-run.
run: build
	build/default/src/app/brevolt

screenshot: build
	scripts/screenshot

SOURCES = $(shell git ls-files '*.cpp' '*.h')

format:
	clang-format -i $(SOURCES)

tidy: build
	clang-tidy -p build/default --quiet $(filter %.cpp,$(filter-out tools/% tests/%,$(SOURCES)))
