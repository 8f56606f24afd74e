// Fuzzer of the document reader.
//
// The input is written as a document file and loaded. Then:
//   - a document that does not load gives an error that names the file;
//   - a document that loads holds what the file says (containers, features,
//     start-ups, names, fathers, every value; document/KelDocumentInput.h);
//   - it is walked through the library's interfaces
//     (shaders, their parameters and nodes, materials), saved, and loaded
//     again: the second load succeeds with the same number of features, and
//     saving it again writes the same bytes (loading then saving loses
//     nothing);
//   - once the documents are closed, no component is left alive.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "KelFuzzSupport.h"
#include "document/KelDocumentInput.h"
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelIAlias.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads every value of every parameter of every shader the document holds.
void Walk(KelDocument& document) {
  std::unique_ptr<KelListValKelBaseUnknown_var> containers(document.ListContainers());
  for (int c = 1; containers && c <= containers->Size(); ++c) {
    KelIContainer_var container((*containers)[c].get());
    std::unique_ptr<KelListValKelBaseUnknown_var> members(container->ListMembers());
    for (int m = 1; members && m <= members->Size(); ++m) {
      KelBaseUnknown* member = (*members)[m];
      if (KelIRmaShader_var shader = KelIRmaShader_var(member)) {
        KelString text;
        int number = 0;
        shader->GetType(text);
        shader->GetOutputType(text);
        shader->GetUsage(number);
        shader->GetVersion(number);
        KelFuzzListShader(shader);
      }
      if (KelIRmaParameter_var parameter = KelIRmaParameter_var(member)) {
        KelString type, name;
        parameter->GetType(type);
        parameter->GetName(name);
        // A holder large enough for every kind; strings get a KelString.
        if (type.str() == "KelRmaString" || type.str() == "KelRmaTexture") {
          KelString value;
          parameter->GetValue(&value);
        } else {
          alignas(KelString) float value[16] = {};
          parameter->GetValue(value);
        }
        KelIRmaShader_var node;
        parameter->GetNode(node.Put());
      }
      if (KelIRmaShaderSupport_var support = KelIRmaShaderSupport_var(member)) {
        KelIRmaShader_var shader;
        support->GetShader(shader.Put());
      }
      if (KelIAlias_var alias = KelIAlias_var(member)) alias->GetAlias();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelFuzzScratchRoot();  // made before the fuzzer starts its threads
  KelFuzzLoadFrameworks();
  std::string error;
  for (const char* catalog : {"KelRmaCatalog.feat", "RenderingMaterial.feat"})
    if (KelLoadFeatureCatalog(catalog, &error) != S_OK) KelFuzzFail("%s", error.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = KelFuzzScratchRoot() + "/doc-" + std::to_string(getpid());
  const std::string input = base + "-input.kdoc", first = base + "-first.kdoc", second = base + "-second.kdoc";
  KelFuzzWriteFile(input, data, size);
  const long live = KelBaseUnknown::LiveComponents();
  {
    std::string error;
    std::unique_ptr<KelDocument> document(KelLoadDocument(input, &error));
    if (!document) {
      KEL_FUZZ_CHECK(error.find(input) != std::string::npos, "a document that fails to load gives no file name: \"%s\"",
                     error.c_str());
    } else {
      const std::string differs =
          kel_fuzz::CompareWithInput(*document, std::string(reinterpret_cast<const char*>(data), size));
      KEL_FUZZ_CHECK(differs.empty(), "a loaded document is not what its file says: %s", differs.c_str());
      Walk(*document);
      KEL_FUZZ_CHECK(KelSaveDocument(*document, first, &error) == S_OK, "a loaded document does not save: %s",
                     error.c_str());
      std::unique_ptr<KelDocument> again(KelLoadDocument(first, &error));
      KEL_FUZZ_CHECK(again, "a saved document does not load: %s", error.c_str());
      KEL_FUZZ_CHECK(again->FeatureCount() == document->FeatureCount(), "a reloaded document has %d features, saved %d",
                     again->FeatureCount(), document->FeatureCount());
      KEL_FUZZ_CHECK(KelSaveDocument(*again, second, &error) == S_OK, "a reloaded document does not save: %s",
                     error.c_str());
      KEL_FUZZ_CHECK(ReadFile(first) == ReadFile(second), "saving a reloaded document writes other bytes");
    }
  }
  const long now = KelBaseUnknown::LiveComponents();
  KEL_FUZZ_CHECK(now == live, "%ld components left alive after the documents closed", now - live);
  return 0;
}
