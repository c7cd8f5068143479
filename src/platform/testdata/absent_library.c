/* A library the test leaves out of reach, so that one importing it cannot load. */
__declspec(dllexport) int nalvo_absent_value(void) { return 1; }
