#include "texts/texts.h"

// Picks the text source: the language file NLSPATH\<name>.LANG when both variables are set, else
// the running executable with its appended block; then reads the texts from it.
void LoadTexts() {
  const ShortString programPath = ProgramPath();
  ShortString dir;
  ShortString name;
  ShortString ext;
  SplitPath(programPath, dir, name, ext);

  ShortString nlsPath = GetEnvValue("NLSPATH");
  const ShortString lang = GetEnvValue("LANG");
  // A trailing slash is no separator in the DOS view, so it gets its backslash all the same.
  if (!nlsPath.Empty() && nlsPath[nlsPath.Length() - 1] != '\\') nlsPath.Append('\\');

  if (nlsPath.Empty() || lang.Empty()) {
    ReadOwnTextBlock(programPath);
    return;
  }
  ShortString source = nlsPath;
  source.Append(name);
  source.Append('.');
  source.Append(lang);
  ReadTextBlock(source);
}
