// A shared library that loads but is no graphics module: none of the three entry points.
extern "C" int VekcheckNotAModule();
extern "C" int VekcheckNotAModule() { return 0; }
