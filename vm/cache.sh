# Sourced by the host-side scripts of vm/: where the guests' kernels,
# headers and tools are kept.
CACHE=${VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/stm32f030f4_i2c-vm}

# The paths vm/fetch.sh wrote (KDIR_AMD64, KDIR_MIPS, ...), fetching first
# ($here: the caller's directory, vm/). A cache.env without the 6.12 paths
# was written by an older fetch.sh: fetching again adds them.
load_cache_env() {
	[ -e "$CACHE/cache.env" ] || "$here/fetch.sh" >&2
	. "$CACHE/cache.env"
	[ -n "${KDIR_RT_612:-}" ] || { "$here/fetch.sh" >&2 && . "$CACHE/cache.env"; }
}

# Linux 4.9 for Malta, unpacked by vm/fetch.sh from its kit (a tarball, not a
# Debian package); the paths follow from the cache alone.
KIT_NAME_MIPS49=linux-4.9.337-malta
KDIR_MIPS49=$CACHE/$KIT_NAME_MIPS49/build
KERNEL_MIPS49=$CACHE/$KIT_NAME_MIPS49/vmlinux
MODULES_MIPS49=$CACHE/$KIT_NAME_MIPS49/modules

# Linux 7.1.5 for x86-64 and for Malta, from their kits as 4.9 is.
KIT_NAME_AMD64_71=linux-7.1.5-amd64
KDIR_AMD64_71=$CACHE/$KIT_NAME_AMD64_71/build
KERNEL_AMD64_71=$CACHE/$KIT_NAME_AMD64_71/bzImage
MODULES_AMD64_71=$CACHE/$KIT_NAME_AMD64_71/modules
KIT_NAME_MIPS71=linux-7.1.5-malta
KDIR_MIPS71=$CACHE/$KIT_NAME_MIPS71/build
KERNEL_MIPS71=$CACHE/$KIT_NAME_MIPS71/vmlinux
MODULES_MIPS71=$CACHE/$KIT_NAME_MIPS71/modules

# need_kit NAME KDIR KERNEL: fail with a clear message when a kit is not
# unpacked; need_mips49 for the 4.9 one
need_kit() {
	[ -e "$2/Makefile" ] && [ -e "$3" ] && return 0
	echo "no kernel kit in $CACHE/$1: vm/fetch.sh unpacks" \
		"$1.tar.xz from VM_KIT_DIR (default ../shared/kernels" \
		"next to the repository)" >&2
	exit 1
}
need_mips49() { need_kit "$KIT_NAME_MIPS49" "$KDIR_MIPS49" "$KERNEL_MIPS49"; }

# link_612_build: where /lib/modules has nothing of Debian's 6.12 amd64
# release, its build link made to point at the cache's headers, as the
# headers package's link would (installing that package would pull in its
# kernel image); $made is then the directory for the caller to remove.
link_612_build() {
	made=
	[ -n "${KREL_AMD64_612:-}" ] && [ -f "${KDIR_AMD64_612:-}/Makefile" ] &&
		[ ! -e "/lib/modules/$KREL_AMD64_612" ] || return 0
	made=/lib/modules/$KREL_AMD64_612
	mkdir -p "$made"
	ln -s "$KDIR_AMD64_612" "$made/build"
}
