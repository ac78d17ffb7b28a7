# The two commands of the README. Both install missing Debian packages first.
.PHONY: run test deps build sanitize format clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release

run: build
	./build/bin/quintora run

test: build
	ctest --preset release

# The unit tests under ASan+UBSan and the worker-harness tests under TSan.
sanitize: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan
