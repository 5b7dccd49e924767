# SPDX-License-Identifier: GPL-2.0
#
# C++ objects in a kbuild module. Kbuild has no rule for C++; this one is
# modelled on its rule for C so that the object gets a .cmd file (modpost
# reads it with modversions), is rebuilt when its flags or headers change,
# and goes through objtool where the kernel runs it.
#
# The code is freestanding: the kernel's own flags, less those that only C
# takes and less the ftrace ones (recordmcount does not run here), and no
# kernel header, no library, no exceptions, no RTTI.
#
# Use: list the .o of each .cpp among the module's objects and include this
# file from the Kbuild file; the C++ objects get ccflags-y as C ones do, and
# cxxflags-y adds what only they need.

KBUILD_CXX ?= $(subst gcc,g++,$(CC))

cxx-c-only-flags := -std=gnu89 -std=gnu11 -std=gnu99 \
	-Wstrict-prototypes -Werror=strict-prototypes \
	-Wimplicit-function-declaration -Werror=implicit-function-declaration \
	-Wimplicit-int -Werror=implicit-int \
	-Wpointer-sign -Wno-pointer-sign \
	-Werror=incompatible-pointer-types -Werror=designated-init \
	-Wdeclaration-after-statement -Wno-declaration-after-statement \
	-Wmissing-prototypes -Wold-style-definition -Wold-style-declaration \
	-Wmissing-parameter-type -Wnested-externs -Wbad-function-cast \
	-Wno-override-init -Woverride-init -Wdiscarded-qualifiers \
	-Wno-discarded-qualifiers -Werror=discarded-qualifiers \
	-Wenum-int-mismatch \
	-pg -mrecord-mcount -mfentry -mnop-mcount

# _c_flags is what kbuild gives a C object of this directory: KBUILD_CPPFLAGS,
# KBUILD_CFLAGS, ccflags-y, and the instrumentation the kernel is built with
# (KASAN, UBSAN, KCSAN, KCOV), so that C++ objects are checked as C ones are.
cxx-flags = -Wp,-MMD,$(depfile) \
	$(filter-out $(cxx-c-only-flags) $(CC_FLAGS_FTRACE), \
		$(_c_flags) $(KBUILD_CFLAGS_MODULE)) \
	$(cxxflags-y) \
	-std=gnu++17 -nostdinc -nostdinc++ -ffreestanding \
	-fno-exceptions -fno-rtti -fno-threadsafe-statics \
	-fno-use-cxa-atexit -fno-asynchronous-unwind-tables \
	-fno-unwind-tables

quiet_cmd_cxx_o_cpp = CXX $(quiet_modtag) $@
      cmd_cxx_o_cpp = $(KBUILD_CXX) $(cxx-flags) -c -o $@ $< $(cmd_objtool)

ifdef cmd_and_fixdep
define rule_cxx_o_cpp
	$(call cmd_and_fixdep,cxx_o_cpp)
endef
else
# Kernels before 4.18 spell the same steps out.
define rule_cxx_o_cpp
	$(call echo-cmd,cxx_o_cpp) $(cmd_cxx_o_cpp);			\
	scripts/basic/fixdep $(depfile) $@ '$(call make-cmd,cxx_o_cpp)'	\
		> $(dot-target).tmp;					\
	rm -f $(depfile);						\
	mv -f $(dot-target).tmp $(dot-target).cmd
endef
endif

cxx-objs := $(foreach m,$(obj-m:.o=),$(foreach o,$($(m)-y) $($(m)-objs), \
	$(if $(wildcard $(src)/$(o:.o=.cpp)),$(o))))
targets += $(addprefix $(obj)/,$(cxx-objs))

$(obj)/%.o: $(src)/%.cpp FORCE
	$(call if_changed_rule,cxx_o_cpp)
