# The two commands of the README. Both install missing Debian packages first.
.PHONY: run test test-shifted deps test-deps build sanitize sanitize-asan sanitize-tsan \
	default-generator default-generator-build key-table-check format clean

# What building and running need; the tests' servers, browser and fleet tools
# come with test-deps only.
deps:
	@bash scripts/install-deps.sh packages.txt

test-deps:
	@bash scripts/install-deps.sh packages.txt packages-test.txt

# Configured once: after that the build itself re-runs CMake when a CMake file
# changes, so a second `make run` with nothing changed configures and builds nothing.
build/build.ninja: | deps
	cmake --preset release

build: deps build/build.ninja
	cmake --build --preset release

run: build
	./build/bin/quintora run

test: test-deps build
	ctest --preset release

# The unit and end-to-end tests again with the calendar five years ahead and in
# the zone furthest ahead of UTC, so that a date a test takes for granted fails
# here rather than on some New Year's Day. Only dates move: the monotonic clocks
# that bound waits are left alone. Left out: the tests that run a program with a
# standard descriptor closed (the preloaded clock library holds a descriptor of
# its own in every process), and those that confine a child of their own to a
# folder (the library writes its shared clock under /dev/shm; modules started by
# quintora run without it), and the service's connection deadlines, whose
# timers the library's hooks upset and which hold no date.
SHIFTED_OUT = OutputThatCannotBeWritten|ALostResultIsAFailure|UnreadableStandardInput|OutputIsLost|Confinement\.|DiskFolder\.|Connections\.
test-shifted: test-deps build
	TZ=Pacific/Kiritimati faketime -m --exclude-monotonic -f '+5y' \
		ctest --preset release -L '^(unit|e2e)$$' -E '$(SHIFTED_OUT)'

# The unit tests under ASan+UBSan; the worker-harness tests and the store's and
# the service's concurrent ones under TSan. Their presets turn off two warnings
# GCC 12 gives only for instrumented library code (a false "may be used
# uninitialized" in <regex> and Beast, and TSan's "atomic_thread_fence is not
# supported"); the release build keeps every warning on.
sanitize: sanitize-asan sanitize-tsan

sanitize-asan: test-deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

sanitize-tsan: test-deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# The README's plain build: CMake's default generator, no presets, in build-make/.
# Then a change to the key table must reach the key tool and the key blocks
# (only those are built again: the rest was built before).
default-generator: default-generator-build key-table-check

default-generator-build: test-deps
	rm -rf build-make
	cmake -S . -B build-make
	cmake --build build-make -j$${CMAKE_BUILD_PARALLEL_LEVEL:-$$(nproc)}

key-table-check:
	touch seal/key_table.h
	cmake --build build-make -j$$(nproc) --target quintora_keys_cpu \
		| grep 'Splitting the cpu key texts' >/dev/null

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-make
