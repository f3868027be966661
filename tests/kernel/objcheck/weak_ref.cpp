// A weak reference to a function another module may provide: on arm64 it
// goes through the GOT (R_AARCH64_ADR_GOT_PAGE), which the module loader
// refuses at load time.
extern "C" int provider_function(int) __attribute__((weak));

int call_provider(int v)
{
    return provider_function != nullptr ? provider_function(v) : -1;
}
