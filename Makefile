# Thin wrapper over CMake; see README.md.
BUILD ?= build
FILE ?=
CTEST_ARGS ?=

.PHONY: all deps configure build run test sample clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$$(nproc) -- --no-print-directory

run: sample
	$(BUILD)/charedit $(FILE)

sample: build
	$(BUILD)/make_sample $(BUILD)/sample.sav
	@echo "wrote $(BUILD)/sample.sav"

# The end-to-end tests start their own displays; the rest needs none, but a
# display is provided where there is none, so nothing depends on the caller's.
test: build
	cd $(BUILD) && if [ -n "$$DISPLAY" ]; then ctest --output-on-failure $(CTEST_ARGS); \
	else xvfb-run -a -s "-screen 0 800x600x24" ctest --output-on-failure $(CTEST_ARGS); fi

clean:
	rm -rf $(BUILD)

# The Debian package, build/charedit_VERSION_ARCH.deb; see README.md.
.PHONY: package
package: build
	cmake --build $(BUILD) --target package

# Fuzzing the write-back with libFuzzer (clang, installed when missing):
# FUZZ_SECONDS long, on FUZZ_JOBS cores. New inputs stay in $(FUZZ_BUILD)/corpus,
# findings land in $(FUZZ_BUILD)/findings; the log is $(FUZZ_BUILD)/fuzz.log.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 2

.PHONY: fuzz
fuzz: deps
	bash scripts/install-clang
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHAREDIT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j$$(nproc) --target fuzz_write_back
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/findings
	cd $(FUZZ_BUILD) && { ./fuzz_write_back -fork=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=findings/ corpus $(CURDIR)/tests/fuzz/corpus; echo $$? >fuzz.status; } 2>&1 | tee fuzz.log; \
	  echo "fuzz: $$(grep -o '^#[0-9]*' fuzz.log | tail -n1 | tr -d '#') executions, exit status $$(cat fuzz.status)"; \
	  exit $$(cat fuzz.status)
