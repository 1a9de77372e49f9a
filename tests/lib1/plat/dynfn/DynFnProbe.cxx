// A small shared library for the run-time loading tests. It is built twice
// with different identities, so that a test can tell which file was loaded.

extern "C" int dynFnProbeId()
{
  return DYNFN_PROBE_ID;
}

extern "C" int dynFnProbeTwice(int v)
{
  return 2 * v;
}
