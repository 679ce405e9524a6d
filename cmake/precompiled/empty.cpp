// Nothing: the target only compiles the precompiled header.
