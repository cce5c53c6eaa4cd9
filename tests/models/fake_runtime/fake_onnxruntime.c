/* A stand-in for the ONNX Runtime library that fails the start-up in the two ways a real one can:
 * VEDEVE_FAKE_ORT=refuse  -> GetApi returns no API (an incompatible version);
 * VEDEVE_FAKE_ORT=env     -> the API is given but creating the environment fails with the text
 *                            "fake environment failure".
 * Loaded with dlopen by the start-up tests only. */
#include <stdlib.h>
#include <string.h>

#include <onnxruntime_c_api.h>

static const char kMessage[] = "fake environment failure";
static int g_status;

static OrtStatus* ORT_API_CALL create_env(OrtLoggingLevel level, const char* logid, OrtEnv** out) {
    (void)level;
    (void)logid;
    *out = NULL;
    return (OrtStatus*)&g_status;
}
static OrtErrorCode ORT_API_CALL error_code(const OrtStatus* status) {
    (void)status;
    return ORT_FAIL;
}
static const char* ORT_API_CALL error_message(const OrtStatus* status) {
    (void)status;
    return kMessage;
}
static void ORT_API_CALL release_status(OrtStatus* status) { (void)status; }
static void ORT_API_CALL release_env(OrtEnv* env) { (void)env; }

static OrtApi g_api;

static const OrtApi* ORT_API_CALL get_api(uint32_t version) {
    const char* mode = getenv("VEDEVE_FAKE_ORT");
    (void)version;
    if (mode == NULL || strcmp(mode, "env") != 0) return NULL;
    g_api.CreateEnv = create_env;
    g_api.GetErrorCode = error_code;
    g_api.GetErrorMessage = error_message;
    g_api.ReleaseStatus = release_status;
    g_api.ReleaseEnv = release_env;
    return &g_api;
}
static const char* ORT_API_CALL version_string(void) { return "0.0.0-fake"; }

static const OrtApiBase g_base = {get_api, version_string};

const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION { return &g_base; }
