# The two commands of the README: `make demo` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: all deps build build-release build-asan build-fuzz build-tsan test demo bench fuzz clean format format-check deb
FUZZ_SECONDS ?= 20
FUZZ_JOBS ?= 2

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The plain Release configuration (-O3), built once with warnings as errors:
# the optimiser's warnings differ from those of the presets' builds.
build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

test: format-check build build-release build-asan build-fuzz build-tsan
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)
	ctest --preset win32 -j $(JOBS)
	FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# The Windows module, cross-built with MinGW-w64 and tested under Wine.
.PHONY: build-win32
test: build-win32
build-win32: deps
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)

fuzz: build-fuzz
	FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run-fuzzers build/fuzz $(FUZZ_SECONDS)

bench: build
	build/default/bench/vexclip_bench

demo: build
	rm -rf out && mkdir -p out
	build/default/vexclip convert -o out --to png samples/*.clp

clean:
	rm -rf build out dist

# The Debian packages, built in a copy of the tree (tracked and new files,
# not build output) so that the build leaves this one alone; the .deb files
# go to dist/. lintian must find no error, and the packages, unpacked into a
# throwaway root, must work from there.
DEB_TREE = build/deb/vexclip
deb: deps
	rm -rf build/deb && mkdir -p $(DEB_TREE) dist
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --files-from=- --ignore-failed-read --create --file=- | tar --extract --file=- --directory=$(DEB_TREE)
	cd $(DEB_TREE) && DEB_BUILD_OPTIONS="parallel=$(JOBS) $(DEB_BUILD_OPTIONS)" dpkg-buildpackage -b -us -uc
	lintian --fail-on error build/deb/*.changes
	rm -f dist/*.deb && mv build/deb/*.deb dist/
	tests/debian/packages.sh dist samples

# One formatting for the whole tree, from .clang-format.
FORMAT_FILES = git ls-files '*.cpp' '*.h' '*.c' | grep -v '^samples/'
format:
	$(FORMAT_FILES) | xargs clang-format --style=file -i
format-check: deps
	$(FORMAT_FILES) | xargs clang-format --style=file --dry-run --Werror
