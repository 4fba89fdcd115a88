// The one source of a precompiled-header target: the build compiles the
// shared headers once here and every target of the same kind reuses them.
int zem_pch_anchor() { return 0; }
