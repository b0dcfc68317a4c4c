# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan test demo bench clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

test: build build-asan
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)

demo: build
	build/default/host/vexclip-demo

clean:
	rm -rf build out
