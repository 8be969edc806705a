// Fontconfig patterns held by the pango and cairo font caches live until the
// process ends (one set per distinct font, not per print); the leak checker
// reports them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
