// The sanitizer runtime options of the test executables, built in so that they
// hold however a test is started (ctest, by hand, a death test's child):
// - the simulator's own SIGSEGV handler must see faults first: it opens device
//   memory for the kernel that touches it and passes every other fault on;
// - the failed-host-allocation test needs malloc to return null.
extern "C" const char* __asan_default_options() {
  return "allow_user_segv_handler=1:allocator_may_return_null=1";
}
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
