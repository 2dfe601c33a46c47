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

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The demo needs only the program, the filter module and the dialog's library; make test builds the rest.
demo: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target prismatoria_cli
	$(BUILD)/bin/prismatoria demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRISMATORIA_SANITIZE=address $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The render driver and its workers built with ThreadSanitizer: the hand-over events, the tile job, the
# render entry points and whole renders over many sizes on every thread count. Any report fails the run.
TSAN_TESTS ?= ^(EventSet|TileJob|TileGeometry|TileJobWithoutThreads|RenderToHost|RenderToPreviewBuffer|RenderToImage|FastRender)\.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISMATORIA_SANITIZE=thread $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_render
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j 2 -R '$(TSAN_TESTS)'

# The readers' fuzz entries (presets, action files, images) built with clang's libFuzzer, ASan and UBSan,
# each run for FUZZ_SECONDS. Needs clang and its libFuzzer runtime; the script says what to install.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/fuzz $(FUZZ_SECONDS)

# The GIMP 2.10 plug-in and its installation into the user's GIMP profile ($$GIMP2_DIRECTORY when set).
gimp: deps
	@pkg-config --exists gimp-2.0 || { echo "make gimp: GIMP 2.10's development files are missing; install them with scripts/install-deps (packages gimp and libgimp2.0-dev)" >&2; exit 1; }
	@cmake -S . -B $(BUILD) -G Ninja $(CONFIGURE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target prismatoria_gimp

gimp-install: gimp
	@gimp/install-plugin $(BUILD)

bench: build
	$(BUILD)/bin/prismatoria-bench --json

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz
