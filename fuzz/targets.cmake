# One line per fuzz target: its file name without .cxx, then the libraries it needs.
rido_fuzz_target(Utf8Fuzz lib1_plat)
