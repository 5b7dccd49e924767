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

# link_build KEY: where /lib/modules has nothing of the cache's kernel KEY
# (one of `vm/guests.sh kernels dkms`), its build link made to point at the
# cache's headers, as the headers package's link would (installing that
# package would pull in its kernel image); $linked is then its release and
# $made the directory for the caller to remove. The headers name the
# compiler they were built with (x86_64-linux-gnu-gcc-12 for Debian 12's):
# where that is missing no link is made and it returns 1, so that nothing
# builds for that kernel.
link_build() {
	made='' linked=''
	eval "lb_krel=\${KREL_$1:-} lb_kdir=\${KDIR_$1:-}"
	[ -n "$lb_krel" ] && [ -f "$lb_kdir/Makefile" ] || return 1
	command -v "$(sed -n 's/^CONFIG_CC_VERSION_TEXT="\{0,1\}\([^ ]*\).*/\1/p' \
		"$lb_kdir/include/config/auto.conf")" >/dev/null || return 1
	linked=$lb_krel
	[ ! -e "/lib/modules/$lb_krel" ] || return 0
	made=/lib/modules/$lb_krel
	mkdir -p "$made"
	ln -s "$lb_kdir" "$made/build"
}
