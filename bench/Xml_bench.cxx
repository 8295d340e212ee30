// XML throughput: parsing and formatting a parameter document of 200 elements, and escaping
// many short texts through one reused buffer as the markup builders do.

#include <xml/Node.h>
#include <xml/Writer.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Builds the input once: an XML declaration, a config root and 200 int elements, each with
// entities in its description and a value child whose data runs 0 to 99 (i % 100), so the parser
// decodes entities on every element.
std::string parameterDocument() {
  std::string d = "<?xml version=\"1.0\"?>\n<config>\n";
  for (int i = 0; i < 200; ++i) {
    d += "<int    name=\"Param" + std::to_string(i) +
         "\"\n        description=\"A &quot;parameter&quot; &amp; its text\"\n"
         "        advanced=\"false\"\n        min=\"0\"\n        max=\"100\">\n"
         "    <value data=\"" +
         std::to_string(i % 100) + "\" priority=\"0\"/>\n</int>\n";
  }
  return d + "</config>\n";
}

void BM_ParseDocument(benchmark::State& state) {
  std::string doc = parameterDocument();
  for (auto _ : state) {
    // Passing childCount to DoNotOptimize keeps the parsed tree from being optimised away.
    xml::Node n = xml::Node::parse(doc.c_str(), "config");
    benchmark::DoNotOptimize(n.childCount());
  }
  // Bytes are the input length times iterations, so the reported rate is parse throughput.
  state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_ParseDocument);

void BM_FormatDocument(benchmark::State& state) {
  std::string doc = parameterDocument();
  // Parsed once before the loop so that only formatting is timed.
  xml::Node n = xml::Node::parse(doc.c_str(), "config");
  for (auto _ : state) {
    int length = 0;
    char* text = n.format(true, &length);
    benchmark::DoNotOptimize(text);
    // Each formatted text is released with xml::freeText in the same iteration.
    xml::freeText(text);
    // The output length is added each turn, so the rate counts formatted bytes.
    state.SetBytesProcessed(state.bytes_processed() + length);
  }
}
BENCHMARK(BM_FormatDocument);

void BM_EscapeShortTexts(benchmark::State& state) {
  static const char* const texts[] = {"Connected", "Tom & Jerry", "caf\xC3\xA9 <b>", "'x'"};
  xml::EscapeBuffer buffer;
  size_t i = 0;
  // The four texts are cycled by i modulo their count, all through the same EscapeBuffer.
  for (auto _ : state)
    benchmark::DoNotOptimize(buffer.escape(texts[i++ % std::size(texts)]));
}
BENCHMARK(BM_EscapeShortTexts);

}  // namespace
