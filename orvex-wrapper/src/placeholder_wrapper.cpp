// Temporary: replaced by the C API.
extern "C" int orvex_wrapper_placeholder() { return 0; }
