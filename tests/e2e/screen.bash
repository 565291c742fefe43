# What a screenshot of the X display shows; sourced by the end-to-end
# helpers and by the fresh-system proof (ctest runs only *.sh).

# The share of the screen in one colour, 0 to 1.
screen_share() {
  import -window root -depth 8 rgb:- 2> /dev/null | python3 -c '
import sys
rgb = bytes(int(v) for v in sys.argv[1:4])
data = sys.stdin.buffer.read()
n = len(data) // 3
print(sum(1 for i in range(0, 3 * n, 3) if data[i:i + 3] == rgb) / max(n, 1))
' "$@"
}
