# Top-level entry points; CMake and Ninja do the building.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test sanitize tsan fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/bin/prismatoria demo

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPRISMATORIA_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-sanitize --output-on-failure -j $(JOBS)

# The render driver and its workers built with ThreadSanitizer: the hand-over events, the tile job, the
# render entry points and whole renders over many sizes on every thread count. Any report fails the run.
TSAN_TESTS ?= ^(EventSet|TileJob|TileGeometry|TileJobWithoutThreads|RenderToHost|RenderToPreviewBuffer|RenderToImage|FastRender)\.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRISMATORIA_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_render
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --test-dir build-tsan --output-on-failure -j 2 -R '$(TSAN_TESTS)'

# The readers' fuzz entries (presets, action files, images) built with clang's libFuzzer, ASan and UBSan,
# each run for FUZZ_SECONDS. Needs clang and its libFuzzer runtime; the script says what to install.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/fuzz $(FUZZ_SECONDS)

bench: build
	$(BUILD)/bin/prismatoria-bench --json

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz
