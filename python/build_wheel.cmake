# cmake -DPYTHON=... -DSOURCE=python/ -DBINARY=build/.../python -DVERSION=... -DREWRITE="..." -P this
# Builds the qbxapi wheel from a copy of the project (setuptools writes its build/ and egg-info into
# the project it builds, which must not be the source tree) and unpacks it into BINARY.
set(project ${BINARY}/project)
set(dist ${BINARY}/dist)
file(REMOVE_RECURSE ${project} ${dist} ${BINARY}/qbxapi)
file(GLOB old_metadata LIST_DIRECTORIES true ${BINARY}/qbxapi-*.dist-info)
if(old_metadata)
  file(REMOVE_RECURSE ${old_metadata})
endif()
file(COPY ${SOURCE}/pyproject.toml DESTINATION ${project})
file(COPY ${SOURCE}/qbxapi DESTINATION ${project} PATTERN __pycache__ EXCLUDE)

execute_process(
  COMMAND ${PYTHON} -m build --wheel --no-isolation --outdir ${dist} ${project}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PYTHON} -m build could not build the qbxapi wheel:\n${output}")
endif()
set(wheel ${dist}/qbxapi-${VERSION}-py3-none-any.whl)
if(NOT EXISTS ${wheel})
  file(GLOB made ${dist}/*.whl)
  message(FATAL_ERROR "Built ${made}, not the pure wheel of version ${VERSION}: the vocabulary is not "
                      "the project's, ${REWRITE} writes it again")
endif()
# TOUCH: the files are as new as this build, so the build does not see them out of date again.
file(ARCHIVE_EXTRACT INPUT ${wheel} DESTINATION ${BINARY} TOUCH)
