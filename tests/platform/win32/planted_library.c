/* A library that does nothing: its load is all a test looks for. */
int planted_library_marker(void) { return 1; }
