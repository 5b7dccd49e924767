# SPDX-License-Identifier: GPL-2.0-only
# Sourced (`. vm/cache.sh` from the top directory, or from vm/): CACHE, where
# vm/fetch.sh keeps the guests' kernels, headers and tools, and the paths it
# wrote into $CACHE/cache.env (KDIR_<kernel>, KERNEL_, MODULES_, KREL_, the
# kernels of vm/guests; BUSYBOX_<arch>) when there is one.
CACHE=${VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/stm32f030f4_i2c-vm}
# shellcheck source=/dev/null
[ ! -e "$CACHE/cache.env" ] || . "$CACHE/cache.env"

# load_cache_env: the paths, or a message that the cache is not fetched yet
load_cache_env() {
	[ -e "$CACHE/cache.env" ] ||
		{ echo "no $CACHE/cache.env: run vm/fetch.sh (make vm-fetch) first" >&2; exit 1; }
	# shellcheck source=/dev/null
	. "$CACHE/cache.env"
}

# link_612_build: where /lib/modules has nothing of Debian's 6.12 amd64
# release, its build link made to point at the cache's headers, as the
# headers package's link would (installing that package would pull in its
# kernel image); $made is then the directory for the caller to remove.
# The headers name the compiler they were built with
# (x86_64-linux-gnu-gcc-12): where that is missing (Debian 13, testing) no
# link is made and it returns 1, so that nothing builds for that kernel.
link_612_build() {
	made=
	[ -n "${KREL_AMD64_612:-}" ] && [ -f "${KDIR_AMD64_612:-}/Makefile" ] || return 1
	command -v "$(sed -n 's/^CONFIG_CC_VERSION_TEXT="\{0,1\}\([^ ]*\).*/\1/p' \
		"$KDIR_AMD64_612/include/config/auto.conf")" >/dev/null || return 1
	[ ! -e "/lib/modules/$KREL_AMD64_612" ] || return 0
	made=/lib/modules/$KREL_AMD64_612
	mkdir -p "$made"
	ln -s "$KDIR_AMD64_612" "$made/build"
}
