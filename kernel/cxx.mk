# C++ objects in kbuild. kbuild runs make with -rR and knows no C++: this
# adds the compiler (derived from $(CC), so a cross prefix or a version
# suffix carries over), the flags (the kernel's own, so -mcmodel, the red
# zone, SSE, the return thunks, -mfentry and the stack protector follow the
# kernel's configuration, minus those only C accepts), objtool, and the
# object check that refuses what a kernel module cannot carry.
#
# The including Kbuild sets TR142_ROOT, TR142_CXX_MODNAME (the module the
# objects link into), TR142_CXX_SOURCE_DIRS (pairs OBJDIR=SOURCEDIR) and
# TR142_CXX_INCLUDES.

TR142_CXX := $(shell echo '$(strip $(CC))' | sed -e 's/gcc\(-[0-9.]*\)\{0,1\}$$/g++\1/' -e 's/clang\(-[0-9.]*\)\{0,1\}$$/clang++\1/')

# Flags the kernel gives C that C++ refuses or warns about.
TR142_C_ONLY_FLAGS := -std=gnu11 -std=gnu89 -Werror=strict-prototypes -Wstrict-prototypes \
	-Werror=implicit-function-declaration -Werror=implicit-int -Wno-pointer-sign \
	-Werror=incompatible-pointer-types -Werror=designated-init -Wno-main -Werror=date-time \
	-Wdeclaration-after-statement -Werror=declaration-after-statement -Wmissing-prototypes \
	-Wold-style-definition -Wmissing-parameter-type -Wnested-externs -Wabsolute-value \
	-Wno-override-init -Wno-pointer-to-enum-cast -Wno-enum-int-mismatch

TR142_CXX_ONLY_FLAGS := -std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
	-fno-gnu-unique -ffreestanding -fno-asynchronous-unwind-tables -fno-unwind-tables \
	-nostdinc -nostdinc++ -Wall -Wextra -Werror
# GCC's shrink-wrapping defeats the MIPS kernel's unwinder (backtraces stop
# at the first C++ function).
TR142_CXX_ONLY_FLAGS += $(if $(CONFIG_MIPS),-fno-shrink-wrap)
# On arm64 g++ makes atomics calls to outline helpers (__aarch64_ldadd4_relax
# ...) that the kernel does not export; the kernel's own C needs no such
# flag (its atomics are inline assembly).
TR142_CXX_ONLY_FLAGS += $(if $(CONFIG_ARM64),-mno-outline-atomics)

# The mutex storage and other sizes taken from the kernel being built against.
TR142_GENERATED := $(obj)/generated/platform_config.h

# _c_flags carries the kernel's flags plus the sanitizer flags kbuild adds
# per object (KASAN, UBSAN, KCOV, KCSAN), so C++ objects are instrumented as
# C objects are. No kernel include path: the C++ sees only the platform.
cxx_flags = -Wp,-MMD,$(depfile) $(filter-out $(TR142_C_ONLY_FLAGS),$(_c_flags) $(modkern_cflags)) \
	$(basename_flags) -DKBUILD_MODNAME='"$(TR142_CXX_MODNAME)"' -D__KBUILD_MODNAME=kmod_$(TR142_CXX_MODNAME) \
	$(TR142_CXX_ONLY_FLAGS) $(TR142_CXX_INCLUDES) \
	-include $(TR142_GENERATED)

TR142_OBJCHECK_ARGS := $(if $(CONFIG_KASAN),--allow-kasan-globals)$(if $(CONFIG_KCSAN),--allow-kcsan-init)
quiet_cmd_tr142_objcheck = CHECK   $@
      cmd_tr142_objcheck = $(PYTHON3) $(TR142_ROOT)/kernel/check_object.py --nm $(NM) --readelf $(READELF) \
	--objdump $(OBJDUMP) $(TR142_OBJCHECK_ARGS) $@ || { rm -f $@; false; }

quiet_cmd_cxx_o_cpp = CXX $(quiet_modtag) $@
      cmd_cxx_o_cpp = $(TR142_CXX) $(cxx_flags) -c -o $@ $< $(cmd_objtool)

define rule_cxx_o_cpp
	$(call cmd_and_fixdep,cxx_o_cpp)
	$(call cmd,gen_objtooldep)
	$(call cmd,tr142_objcheck)
endef

define tr142_cxx_dir_rule
$$(obj)/$(1)/%.o: $(2)/%.cpp $$(TR142_GENERATED) FORCE
	@mkdir -p $$(dir $$@)
	$$(call if_changed_rule,cxx_o_cpp)
endef
$(foreach pair,$(TR142_CXX_SOURCE_DIRS),$(eval $(call tr142_cxx_dir_rule,$(word 1,$(subst =, ,$(pair))),$(word 2,$(subst =, ,$(pair))))))

# Kernel interfaces that went away between the kernel lines the glue
# supports, found by compiling a probe against KDIR as the glue is compiled
# (each probe names the change it looks for). The glue alone uses them.
tr142_probe = $(call try-run,$(CC) $(KBUILD_CPPFLAGS) $(LINUXINCLUDE) $(KBUILD_CFLAGS) -Werror -fsyntax-only \
	$(TR142_ROOT)/kernel/probe/$(1).c,-DTR142K_$(shell echo $(1) | tr a-z A-Z))
TR142_GLUE_PROBES := $(call tr142_probe,has_netlink_cb_mutex) $(call tr142_probe,has_netlink_compare)

# The C glue, compiled with kbuild's own C rule from the source tree.
CFLAGS_glue/tr142k_glue.o := -I$(obj)/generated -I$(TR142_ROOT)/platform -Werror $(TR142_GLUE_PROBES)
$(obj)/glue/%.o: $(TR142_ROOT)/kernel/glue/%.c $(TR142_GENERATED) FORCE
	@mkdir -p $(dir $@)
	$(call if_changed_rule,cc_o_c)

# Sizes of kernel objects, read from a probe compiled as the kernel
# compiles C (the asm-offsets method).
$(obj)/probe/platform_sizes.s: $(TR142_ROOT)/kernel/probe/platform_sizes.c FORCE
	@mkdir -p $(dir $@)
	$(call if_changed_dep,cc_s_c)
targets += probe/platform_sizes.s

quiet_cmd_tr142_sizes = GEN     $@
      cmd_tr142_sizes = { echo '/* Generated from $(notdir $<); do not edit. */'; \
	sed -ne 's:^[[:space:]]*\.ascii[[:space:]]*"->\([A-Z_]*\) [$$$$\#]*\([0-9]*\) .*:\#define \1 \2:p' $<; } > $@.tmp; \
	test $$(grep -c '^\#define' $@.tmp) -eq 2 || { echo "$<: sizes not found" >&2; rm -f $@.tmp; false; }; \
	if cmp -s $@.tmp $@; then rm -f $@.tmp; else mv $@.tmp $@; fi

$(TR142_GENERATED): $(obj)/probe/platform_sizes.s FORCE
	@mkdir -p $(dir $@)
	$(call cmd,tr142_sizes)
