# Sourced by the project's scripts: their --help is their own leading comment block.

# valdenne_usage <script>: prints the comment block at the top of the script (after the
# #! line, up to the first line that isn't a comment) without its comment marks.
valdenne_usage() {
  awk 'NR == 1 && /^#!/ { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$1"
}
