# make run: set up, build and start the program. make test: set up, build both
# presets and run every test.
JOBS ?= $(shell nproc)
# Compiler cache entries shared between checkouts in other folders (fresh clones).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
NATIVE := build/native
WINDOWS := build/windows

.PHONY: run demo test test-two-cores setup ui native windows test-native test-windows test-ui test-browser test-window bench bench-markdown clean

run: setup native
	$(NATIVE)/nalvo-flarecrest

# The program with the scripted engine and the account stand-in of
# tests/fixtures. Builds the program alone, none of the test programs.
demo: setup dist/index.html
	@[ -f $(NATIVE)/build.ninja ] || cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS) --target nalvo-flarecrest
	scripts/demo

test: setup native windows
	$(MAKE) test-native test-windows test-ui test-browser test-window

# make test as CI's smallest machine runs it: two cores, the rest of the machine busy.
test-two-cores:
	scripts/test-two-cores

setup:
	scripts/setup

# The page is built again only when one of its sources is newer than it.
UI_SOURCES := $(shell find ui/src ui/index.html ui/vite.config.ts ui/tsconfig.json ui/package.json ui/package-lock.json \
	manifest/services.json -type f -not -name '*.test.*' 2>/dev/null)
dist/index.html: $(UI_SOURCES)
	cd ui && npm run build

ui: dist/index.html

native: ui
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

windows: ui
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

test-native:
	scripts/with-display ctest --preset native -LE window

# A Wine prefix of the build's own: no stray process of another run shares its server.
test-windows:
	WINEPREFIX=$(CURDIR)/$(WINDOWS)/wine-prefix scripts/with-display ctest --preset windows

# The type check first: a misspelt text key or store field fails here.
test-ui:
	cd ui && npx tsc --noEmit && npx vitest run

test-browser:
	cd ui && node e2e/run.mjs

test-window:
	scripts/with-display ctest --preset native -L window

bench: native
	scripts/with-display bench/run

# Of the benchmarks, only the Markdown check over its whole corpus; needs no build.
bench-markdown: setup
	cd ui && PARITY_CORPUS=full npx vitest run --reporter=dot src/components/messages/markdownParity.test.tsx

clean:
	rm -rf build dist
