# Sourced by the host-side scripts of vm/: where the guests' kernels,
# headers and tools are kept.
CACHE=${VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/stm32f030f4_i2c-vm}

# The paths vm/fetch.sh wrote (KDIR_AMD64, KDIR_MIPS, ...), fetching first
# ($here: the caller's directory, vm/).
load_cache_env() {
	[ -e "$CACHE/cache.env" ] || "$here/fetch.sh" >&2
	. "$CACHE/cache.env"
}

# Linux 4.9 for Malta, unpacked by vm/fetch.sh from its kit (a tarball, not a
# Debian package); the paths follow from the cache alone.
KIT_NAME_MIPS49=linux-4.9.337-malta
KDIR_MIPS49=$CACHE/$KIT_NAME_MIPS49/build
KERNEL_MIPS49=$CACHE/$KIT_NAME_MIPS49/vmlinux
MODULES_MIPS49=$CACHE/$KIT_NAME_MIPS49/modules

# need_mips49: fail with a clear message when the 4.9 kit is not unpacked
need_mips49() {
	[ -e "$KDIR_MIPS49/Makefile" ] && [ -e "$KERNEL_MIPS49" ] && return 0
	echo "no Linux 4.9 kit in $CACHE/$KIT_NAME_MIPS49: vm/fetch.sh unpacks" \
		"$KIT_NAME_MIPS49.tar.xz from VM_KIT_DIR (default ../shared/kernels" \
		"next to the repository)" >&2
	exit 1
}
