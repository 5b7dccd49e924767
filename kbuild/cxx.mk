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
# file from the Kbuild file; the C++ objects get ccflags-y as C ones do.
# A Kbuild file may also set cxxflags-y, added for the C++ objects alone
# after all the others (neither of this project's Kbuild files needs one).
#
# The C++ compiler is the one cxx-name.sh names after $(CC); KBUILD_CXX= on
# the command line or in the environment names it outright.

# The C flags the C++ compiler rejects are found by asking it (see
# cxx-rejected.sh) rather than listed: kernels spell them differently from
# one version to the next (-Werror-implicit-function-declaration on 4.9,
# -Werror=implicit-function-declaration later). Only the warning, -f and
# -std= flags are asked about; the answer is cached in the object directory.
cxx-dir := $(dir $(lastword $(MAKEFILE_LIST)))
ifneq ($(words $(wildcard $(cxx-dir)cxx-rejected.sh $(cxx-dir)cxx-name.sh)),2)
$(error $(cxx-dir)cxx-rejected.sh or cxx-name.sh is missing: they go with cxx.mk)
endif
ifeq ($(origin KBUILD_CXX),undefined)
KBUILD_CXX := $(shell $(CONFIG_SHELL) $(cxx-dir)cxx-name.sh $(CC))
endif
cxx-none = $(error no C++ compiler to go with CC=$(CC): name it with KBUILD_CXX=)
cxx-probed = $(sort $(filter -W% -f% -std=%,$(filter-out -Wp$(comma)% \
	-Wa$(comma)% -Wl$(comma)%,$(1))))
cxx-rejected = $(shell $(CONFIG_SHELL) $(cxx-dir)cxx-rejected.sh '$(obj)' \
	'$(CC)' '$(KBUILD_CXX)' $(call cxx-probed,$(1)))

# _c_flags is what kbuild gives a C object of this directory: KBUILD_CPPFLAGS,
# KBUILD_CFLAGS, ccflags-y, and the instrumentation the kernel is built with
# (KASAN, UBSAN, KCSAN, KCOV), so that C++ objects are checked as C ones are.
cxx-c-flags = $(_c_flags) $(KBUILD_CFLAGS_MODULE)
cxx-flags = -Wp,-MMD,$(depfile) \
	$(filter-out $(call cxx-rejected,$(cxx-c-flags)) $(CC_FLAGS_FTRACE), \
		$(cxx-c-flags)) \
	$(cxxflags-y) \
	-std=gnu++17 -nostdinc -nostdinc++ -ffreestanding \
	-fno-exceptions -fno-rtti -fno-threadsafe-statics \
	-fno-use-cxa-atexit -fno-asynchronous-unwind-tables \
	-fno-unwind-tables \
	$(cxx-debug)

# Kernels built with module BTF (CONFIG_DEBUG_INFO_BTF_MODULES, as Debian's
# 6.12 are) run pahole over the linked module, and pahole encodes C's debug
# information only: C++'s template parameters and reference types make it
# fail the build. So there the C++ objects get -g1: line tables and the
# functions, no types, enough for addr2line and an oops's file and line,
# and nothing BTF would describe anyway (the module's BTF comes from its C
# objects, whose debug information is left alone). It stands last, after
# any -g or -gdwarf-N of the kernel's flags. Without module BTF the C++
# objects keep the kernel's own debug level.
cxx-debug = $(if $(CONFIG_DEBUG_INFO_BTF_MODULES),$(if $(filter -g%,$(cxx-c-flags)),-g1))

quiet_cmd_cxx_o_cpp = CXX $(quiet_modtag) $@
      cmd_cxx_o_cpp = $(or $(KBUILD_CXX),$(cxx-none)) $(cxx-flags) -c -o $@ $< $(cmd_objtool)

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
