# Thin wrapper over CMake; see README.md.
BUILD ?= build
FILE ?=
CTEST_ARGS ?=

.PHONY: all deps configure build program run test sample clean bench

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$$(nproc) -- --no-print-directory

# What `make run` runs, and only that: the program, its window module and the
# sample maker. The tests, fuzz replays and benchmarks are built by `make test`.
program: configure
	cmake --build $(BUILD) -j$$(nproc) --target charedit charedit_window make_sample -- --no-print-directory

run: sample
	$(BUILD)/charedit $(FILE)

sample: program
	$(BUILD)/make_sample $(BUILD)/sample.sav
	@echo "wrote $(BUILD)/sample.sav"

# The end-to-end tests start their own displays; the rest needs none, but a
# display is provided where there is none, so nothing depends on the caller's.
test: build
	cd $(BUILD) && if [ -n "$$DISPLAY" ]; then ctest --output-on-failure $(CTEST_ARGS); \
	else xvfb-run -a -s "-screen 0 800x600x24" ctest --output-on-failure $(CTEST_ARGS); fi

# Speed and memory against baselines measured in the same run (bench/run.sh).
bench: build
	cmake --build $(BUILD) -j$$(nproc) --target bench_programs
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# The Debian package, build/charedit_VERSION_ARCH.deb; see README.md.
.PHONY: package
package: build
	cmake --build $(BUILD) --target package

# Fuzzing with libFuzzer (clang, installed when missing), each target
# FUZZ_SECONDS long on FUZZ_JOBS cores: the write-back (fuzz_write_back) and
# the reading of --import documents (fuzz_import_document). New inputs stay in
# $(FUZZ_BUILD)/corpus/TARGET, findings land in $(FUZZ_BUILD)/findings/TARGET;
# the logs are $(FUZZ_BUILD)/TARGET.log.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 2
FUZZ_TARGETS ?= fuzz_write_back fuzz_import_document
# target                seed corpus
FUZZ_SEEDS_fuzz_write_back = tests/fuzz/corpus
FUZZ_SEEDS_fuzz_import_document = tests/fuzz/import_corpus

.PHONY: fuzz fuzz-build
fuzz: fuzz-build
	status=0; for target in $(FUZZ_TARGETS); do $(MAKE) --no-print-directory fuzz-run-$$target || status=1; done; \
	exit $$status

fuzz-build: deps
	bash scripts/install-clang
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAREDIT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCHAREDIT_ALLEGRO_BUILD=$(abspath $(BUILD))
	cmake --build $(FUZZ_BUILD) -j$$(nproc) --target $(FUZZ_TARGETS)

# One target's run: fuzz-run-TARGET.
fuzz-run-%:
	mkdir -p $(FUZZ_BUILD)/corpus/$* $(FUZZ_BUILD)/findings/$*
	cd $(FUZZ_BUILD) && export CHAREDIT_FUZZ_DIR=$$(mktemp -d /dev/shm/charedit-fuzz-run-XXXXXX 2>/dev/null || mktemp -d) && \
	  { ./$* -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=findings/$*/ corpus/$* $(CURDIR)/$(FUZZ_SEEDS_$*); echo $$? >$*.status; } 2>&1 | tee $*.log; \
	  rm -rf "$$CHAREDIT_FUZZ_DIR"; \
	  echo "fuzz: $*: $$(grep -o '^#[0-9]*' $*.log | tail -n1 | tr -d '#') executions, exit status $$(cat $*.status)"; \
	  exit $$(cat $*.status)

# Many saves killed with SIGKILL at random moments; each must leave the old
# or the new file, complete (tests/stress/crash_save.cpp).
STRESS_RUNS ?= 200
STRESS_SIZE_MIB ?= 16

.PHONY: stress
stress: build
	$(BUILD)/tests/crash_save $(STRESS_RUNS) $(STRESS_SIZE_MIB)

# Every call of a save, an import, a restore and the window's save that
# changes a file, made to fail (EIO, ENOSPC) and killed at, one at a time,
# through the built program with backups on (tests/crash/crashtest.py).
# CRASHTEST_SCENARIOS= picks some of its scenarios by name.
CRASHTEST_SCENARIOS ?=

.PHONY: crashtest
crashtest: build
	python3 tests/crash/crashtest.py $(BUILD) $(CRASHTEST_SCENARIOS)

# The whole suite, unit and end-to-end, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first finding stops the test that made it.
# Leaks are checked, less those of the desktop libraries listed in
# tests/sanitize/lsan.supp. Allegro, not instrumented, is the one built and
# cached in $(BUILD)/allegro.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

.PHONY: sanitize
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAREDIT_SANITIZE=ON \
	  -DCHAREDIT_ALLEGRO_BUILD=$(abspath $(BUILD))
	cmake --build $(SANITIZE_BUILD) -j$$(nproc)
	cd $(SANITIZE_BUILD) && export $(SANITIZE_ENV) && if [ -n "$$DISPLAY" ]; then ctest --output-on-failure $(CTEST_ARGS); \
	else xvfb-run -a -s "-screen 0 800x600x24" ctest --output-on-failure $(CTEST_ARGS); fi

# The Windows program, build-windows/charedit.exe: 64-bit, static, cross-built
# with MinGW-w64 against a static Allegro (installs the compiler and builds
# Allegro on first use), and its unit tests, build-windows/unit_tests.exe.
# `make test-windows` runs both under Wine: the unit tests under two code
# pages, then the end-to-end cases, the idle window's test and the installer's, for which the
# Linux build provides make_sample. Each runs even when one before it fails.
# See docs/windows.md.
WIN_BUILD ?= build-windows
.PHONY: windows test-windows windows-installer
windows:
	bash scripts/build-allegro-windows $(WIN_BUILD)
	cmake -S . -B $(WIN_BUILD) --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_FIND_ROOT_PATH=$(abspath $(WIN_BUILD))/allegro -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN_BUILD) -j$$(nproc) -- --no-print-directory

# The per-user installer $(WIN_BUILD)/charedit-VERSION-setup.exe (NSIS,
# packaging/windows/charedit.nsi) and the portable
# $(WIN_BUILD)/charedit-VERSION-win64.zip; VERSION is project()'s.
windows-installer: windows
	bash scripts/install-windows-packaging-deps
	cmake --build $(WIN_BUILD) --target windows_installer -- --no-print-directory

# build first: its scripts/install-deps brings the GoogleTest source.
# tests/windows/install.sh installs and uninstalls the installer's program.
test-windows: build windows windows-installer
	bash scripts/install-windows-test-deps
	status=0; bash tests/windows/unit.sh $(WIN_BUILD) || status=1; \
	bash tests/windows/e2e.sh $(WIN_BUILD) $(BUILD) || status=1; \
	bash tests/windows/idle.sh $(WIN_BUILD) $(BUILD) || status=1; \
	bash tests/windows/install.sh $(WIN_BUILD) $(BUILD) || status=1; exit $$status

# The Windows program under Wine against a bare program on the same Windows
# library, side by side (bench/run-windows.sh): start-up, idle wake-ups and
# CPU (per thread, Wine's server apart) and click-to-draw. The watchers and
# make_sample are the Linux build's.
.PHONY: bench-windows
bench-windows: build windows
	bash scripts/install-windows-test-deps
	cmake --build $(BUILD) -j$$(nproc) --target map_watch click_latency make_sample
	cmake --build $(WIN_BUILD) -j$$(nproc) --target bare_dialog
	bash bench/run-windows.sh $(WIN_BUILD) $(BUILD)
