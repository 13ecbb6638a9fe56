# Everyday commands: `make run` starts the service, `make test` builds and runs every test.
.PHONY: run test bench clean deps build

BUILD := build/release

# Obviously fake values for `make run`, so that one command shows a working page on a new machine.
DEMO_CLIENT_ID      := demo-client-id
DEMO_CLIENT_SECRET  := demo-client-secret
DEMO_ORG_URL        := https://sign-in.example.invalid
DEMO_KUBE_APISERVER := https://api.cluster.example.invalid:6443
DEMO_KUBE_CA        := demo-certificate-authority-data
SETTINGS := CLIENT_ID CLIENT_SECRET ORG_URL KUBE_APISERVER KUBE_CA

# Shell text that gives one setting its demo value when the environment lacks it (or has it empty).
demo_default = if [ -z "$${$(1):-}" ]; then \
  echo "make run: $(1) not set, using demo value $(DEMO_$(1))" >&2; export $(1)='$(DEMO_$(1))'; fi;

deps:
	@bash scripts/install-deps

build: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release

# Starts the service in the foreground from the repository root, where it finds templates/.
run: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target gatehouse
	@$(foreach name,$(SETTINGS),$(call demo_default,$(name))) exec ./$(BUILD)/gatehouse

test: build
	@ctest --preset release

# The micro-benchmarks, then the load scripts in bench/ (each gets the binary in GATEHOUSE_BIN).
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release --target gatehouse benchmarks
	@for program in $(BUILD)/*_bench; do \
	  [ -x "$$program" ] || continue; "$$program" || exit 1; done
	@for script in bench/*.sh; do \
	  [ -f "$$script" ] || continue; GATEHOUSE_BIN=$(CURDIR)/$(BUILD)/gatehouse bash "$$script" || exit 1; done

clean:
	rm -rf build/release build/debug build/asan
