# Sourced by the host-side scripts of vm/: where the guests' kernels,
# headers and tools are kept.
CACHE=${VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/stm32f030f4_i2c-vm}

# The paths vm/fetch.sh wrote (KDIR_AMD64, KDIR_MIPS, ...), fetching first
# ($here: the caller's directory, vm/).
load_cache_env() {
	[ -e "$CACHE/cache.env" ] || "$here/fetch.sh" >&2
	. "$CACHE/cache.env"
}
