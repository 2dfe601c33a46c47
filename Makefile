# Top-level entry points; CMake and Ninja do the building.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings fail the build here and in CI; a plain cmake configure leaves them warnings.
WERROR ?= ON
CONFIGURE_FLAGS = -DPRISMATORIA_WERROR=$(WERROR) $(CMAKE_FLAGS)

.PHONY: all deps build demo test sanitize tsan fuzz bench clean gimp gimp-install

all: build

deps:
	@scripts/install-deps

# The builds are the presets of CMakePresets.json (default, asan, tsan); these targets run them.
build: deps
	@cmake --preset default -B $(BUILD) $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The demo needs only the program, the filter module and the dialog's library; make test builds the rest.
demo: deps
	@cmake --preset default -B $(BUILD) $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target prismatoria_cli
	$(BUILD)/bin/prismatoria demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The tests of our own code built with AddressSanitizer and UndefinedBehaviorSanitizer, the SIMD code for
# this machine's target and the scalar fallback (make test runs every target). The tests that start whole
# programs (label "program") and the checks of the tree (label "tree") are left out.
sanitize: deps
	@cmake --preset asan $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The render driver and its workers built with ThreadSanitizer: the hand-over events, the tile job, the
# render entry points and whole renders over many sizes on every thread count; and the host's PNG band
# reader and TIFF strip reader and writer. Any report fails the run.
tsan: deps
	@cmake --preset tsan $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

# The readers' fuzz entries (presets, action files, images) built from the layer libraries with clang's
# libFuzzer, ASan and UBSan (build-fuzz), each run for FUZZ_SECONDS. Needs clang and its libFuzzer runtime
# (scripts/install-deps); the script says what to install when they are missing.
FUZZ_SECONDS ?= 60
fuzz: deps
	JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

# The GIMP 2.10 plug-in and its installation into the user's GIMP profile ($$GIMP2_DIRECTORY when set).
gimp: deps
	@pkg-config --exists gimp-2.0 || { echo "make gimp: GIMP 2.10's development files are missing; install them with scripts/install-deps (packages gimp and libgimp2.0-dev)" >&2; exit 1; }
	@cmake --preset default -B $(BUILD) $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target prismatoria_gimp

gimp-install: gimp
	@gimp/install-plugin $(BUILD)

bench: build
	$(BUILD)/bin/prismatoria-bench --json

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz
