# The tiny ONNX models of the AI tests and benchmarks, written at build time by make_test_models.py
# with Debian's python3-onnx (the system interpreter: a python3 earlier on PATH may lack the module).
# Defines the target ai_test_models and VELQUIN_AI_TEST_MODELS, the folder that holds them.
if(NOT TARGET ai_test_models)
  find_program(VELQUIN_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT VELQUIN_SYSTEM_PYTHON)
    find_program(VELQUIN_SYSTEM_PYTHON python3 REQUIRED)
  endif()
  execute_process(COMMAND ${VELQUIN_SYSTEM_PYTHON} -c "import onnx" RESULT_VARIABLE onnx_missing
                  OUTPUT_QUIET ERROR_QUIET)
  if(onnx_missing)
    message(FATAL_ERROR "${VELQUIN_SYSTEM_PYTHON} cannot import onnx: install python3-onnx (scripts/setup does)")
  endif()
  set(VELQUIN_AI_TEST_MODELS "${CMAKE_BINARY_DIR}/test_data/ai_models" CACHE INTERNAL "")
  set(script "${CMAKE_SOURCE_DIR}/tools/ai_models/make_test_models.py")
  set(models birefnet-lite.onnx birefnet-wrong-name.onnx birefnet-int64.onnx birefnet-1024.onnx
             face-parsing.onnx face-parsing-wrong-name.onnx face-parsing-rank2.onnx truncated.onnx)
  list(TRANSFORM models PREPEND "${VELQUIN_AI_TEST_MODELS}/")
  add_custom_command(OUTPUT ${models}
    COMMAND ${VELQUIN_SYSTEM_PYTHON} ${script} ${VELQUIN_AI_TEST_MODELS}
    DEPENDS ${script}
    COMMENT "Writing the AI test models")
  add_custom_target(ai_test_models DEPENDS ${models})
endif()
