// Keeps the common library non-empty until it holds code of its own.
namespace nalvo { void common_library_anchor() {} }
