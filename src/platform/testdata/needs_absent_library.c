/* Imports the library that the test keeps out of reach. */
__declspec(dllimport) int nalvo_absent_value(void);
__declspec(dllexport) int nalvo_needs_absent(void) { return nalvo_absent_value(); }
