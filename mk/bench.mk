# SPDX-License-Identifier: GPL-2.0-only
# make bench: the driver's work against the bus, and against i2c-dev (host
# under callgrind, guests in QEMU). Prints figures and the goals' verdicts.

.PHONY: bench

bench:
	scripts/bench.sh
