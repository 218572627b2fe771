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
