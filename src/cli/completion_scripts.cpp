// Shell completion scripts. Each asks the program itself for candidates through the hidden
// completion request command, so the scripts never go stale as commands and flags change.

#include "cli/builtins.hpp"

#include <cctype>

namespace talvo::cli {
namespace {

// PROGRAM is the program's name; FUNC the same made into a shell identifier.
constexpr const char* kBash = R"(# bash completion for PROGRAM
# Load in the current shell with:  source <(PROGRAM completion bash)

__FUNC_complete() {
    local -a words=()
    local i word
    # Bash splits "--flag=value" at "="; join the pieces again before asking PROGRAM.
    for (( i = 1; i <= COMP_CWORD; i++ )); do
        word=${COMP_WORDS[i]}
        if (( ${#words[@]} > 0 )) && [[ $word == "=" || ${COMP_WORDS[i-1]} == "=" ]]; then
            words[${#words[@]}-1]+=$word
        else
            words+=("$word")
        fi
    done
    (( ${#words[@]} > 0 )) || words=("")

    COMPREPLY=()
    local line
    while IFS='' read -r line; do
        [[ -n $line ]] && COMPREPLY+=("$line")
    done < <("${COMP_WORDS[0]}" __complete "${words[@]}" 2>/dev/null)
    return 0
}

complete -o default -F __FUNC_complete PROGRAM
)";

// Passes words 2 through CURRENT, the word being typed included, to the request command and drops
// empty lines. With no candidates it completes files, first stripping through "=" when the word
// looks like "-x=...". It completes at once when autoloaded from $fpath, otherwise it registers
// with compdef.
constexpr const char* kZsh = R"(#compdef PROGRAM
# zsh completion for PROGRAM
# Load in the current shell with:  source <(PROGRAM completion zsh)
# or save as "_PROGRAM" in a directory of $fpath.

__FUNC_complete() {
    local -a candidates
    candidates=("${(@f)$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    candidates=("${(@)candidates:#}")
    if (( ${#candidates} > 0 )); then
        compadd -- "${(@)candidates}"
    else
        [[ $PREFIX == -*=* ]] && compset -P '*='
        _files
    fi
}

if [[ "${zsh_eval_context[-1]}" == loadautofunc ]]; then
    __FUNC_complete "$@"
else
    compdef __FUNC_complete PROGRAM
fi
)";

// Sends the tokens before the cursor, without the program, plus the current token quoted so that
// an empty token still arrives as an empty argument. With -f, files are offered only when the
// program returns nothing.
constexpr const char* kFish = R"(# fish completion for PROGRAM
# Load in the current shell with:  PROGRAM completion fish | source

function __FUNC_complete
    set -l tokens (commandline -opc)
    set -l program $tokens[1]
    set -e tokens[1]
    set -l current (commandline -ct)
    set -l candidates ($program __complete $tokens "$current" 2>/dev/null)
    if test (count $candidates) -gt 0
        printf '%s\n' $candidates
    else
        __fish_complete_path "$current"
    end
end

complete -c PROGRAM -f -a '(__FUNC_complete)'
)";

// Uses only the elements that start before the cursor. When the word being completed is empty it
// appends '""', which completionCandidates reads as an empty word, and each non-empty line becomes
// a completion result.
constexpr const char* kPowerShell = R"(# powershell completion for PROGRAM
# Load in the current shell with:  PROGRAM completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName 'PROGRAM' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)
    $elements = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $elements[0]
    $words = @()
    if ($elements.Count -gt 1) { $words = @($elements[1..($elements.Count - 1)]) }
    # An empty argument does not reach a native program everywhere; PROGRAM reads '""' as empty.
    if ($WordToComplete -eq '') { $words += '""' }
    & $program __complete @words 2>$null |
        Where-Object { $_ -ne '' } |
        ForEach-Object { [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }
}
)";

// Maps each byte that is not alphanumeric to '_', keeping the length: "my-tool" gives "my_tool",
// so the function is __my_tool_complete.
std::string identifier(std::string_view program) {
  std::string name;
  // The cast keeps bytes above 127 out of the negative range that isalnum does not accept.
  for (const char c : program) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The search resumes after the inserted value, so a value that contains the placeholder is not
// rescanned and the loop ends.
std::string substitute(std::string text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

}  // namespace

std::string completionScript(Shell shell, std::string_view program) {
  // The bash script is used if the value matches no case below.
  const char* script = kBash;
  switch (shell) {
    case Shell::Bash: script = kBash; break;
    case Shell::Zsh: script = kZsh; break;
    case Shell::Fish: script = kFish; break;
    case Shell::PowerShell: script = kPowerShell; break;
  }
  // FUNC is replaced before PROGRAM, so a program name containing "FUNC" is not rewritten by the
  // second pass.
  return substitute(substitute(script, "FUNC", identifier(program)), "PROGRAM", std::string(program));
}

}  // namespace talvo::cli
