// Settings of the address build's test programs: every report fails its test
// with a stack. The sanitizer runtimes look these names up.
extern "C" char const* __asan_default_options();
extern "C" char const* __ubsan_default_options();

extern "C" char const* __asan_default_options()
{
    return "detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1";
}

extern "C" char const* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
