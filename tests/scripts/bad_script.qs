# A malformed script is refused before anything runs.
# expect-exit: 2
# expect-stderr: line 5: argument 1 of print must be a quoted text
screen_graphics
print unquoted
