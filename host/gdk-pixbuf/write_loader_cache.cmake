# cmake -DQUERY_LOADERS=... -DLOADER=... -DCACHE=... [-DPRELOAD=...] -P write_loader_cache.cmake
# Writes a gdk-pixbuf loader cache that lists LOADER alone.
if(PRELOAD)
  set(ENV{LD_PRELOAD} ${PRELOAD})
  set(ENV{ASAN_OPTIONS} detect_leaks=0)
endif()
execute_process(COMMAND ${QUERY_LOADERS} ${LOADER} OUTPUT_FILE ${CACHE} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${CACHE})
  message(FATAL_ERROR "${QUERY_LOADERS} failed on ${LOADER}")
endif()
