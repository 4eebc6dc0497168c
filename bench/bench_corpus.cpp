// Generates the benchmark corpus under a folder, for commands that read it from outside (the
// side-by-side comparison): DIR/home/.claude/projects/... and DIR/home/.codex/sessions/...
//
// Usage: bench_corpus DIR [--gb 0.4] [--files 500] [--claude-only]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "corpus.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace wendlow::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_corpus DIR [--gb 0.4] [--files 500] [--claude-only]\n");
    return 2;
  }
  const fs::path root = argv[1];
  CorpusShape shape;
  shape.gb = 0.4;
  shape.files = 500;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--gb" && i + 1 < argc) {
      shape.gb = std::atof(argv[++i]);
    } else if (a == "--files" && i + 1 < argc) {
      shape.files = static_cast<std::size_t>(std::atol(argv[++i]));
    } else if (a == "--claude-only") {
      shape.codex_share = 0;
    } else {
      std::fprintf(stderr, "bench_corpus: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!(shape.gb > 0.0 && shape.gb <= 50.0)) {
    std::fprintf(stderr, "bench_corpus: --gb must be in (0, 50]\n");
    return 2;
  }
  try {
    fs::create_directories(root / "home" / ".claude" / "projects");
    fs::create_directories(root / "home" / ".codex" / "sessions");
    const Corpus corpus = plan_corpus(root, shape);
    generate(corpus);
    std::uint64_t bytes = 0;
    for (const auto& f : corpus.files) bytes += fs::file_size(f.path);
    std::printf("%zu files, %.1f MB under %s\n", corpus.files.size(), bytes / 1e6,
                (root / "home").c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
