# The console's basic operations: a graphics screen, a text, a pause.
# expect-exit: 0
# expect-end-unit: 640
screen_graphics
clear_screen
set_color 14 1
locate 10 20
print "Grüße aus dem Skript"
new_line
pause 1          # 18 ticks from unit 0
pause 0.1        # 2 ticks
shot example
screen_text
set_color 7 0
end_program
