# A row out of range is error 5, reported at the script's own line.
# expect-exit: 1
# expect-stderr: Error 5 at pgm-ctr: 6
screen_graphics
locate 30 1
locate 31 1
print "never printed"
