# time.localtime and time.mktime against CPython's calendar arithmetic (time.gmtime and
# calendar.timegm: the board keeps UTC) over 2000-2099: every turn of a year, every leap day
# and its neighbours, steps across the whole range, and fields outside their ranges that
# mktime folds into the date (months into years, then days, hours, minutes and seconds).
import time

try:
    import calendar
except ImportError:  # on the board: its own functions are the ones under test
    calendar = None

FIRST = 946684800  # 2000-01-01 00:00:00
LAST = 4102444799  # 2099-12-31 23:59:59

if calendar is None:

    def to_date(secs):
        return tuple(time.localtime(secs))[:8]

    def to_secs(fields):
        try:
            return time.mktime(fields + (0, 0, -1))
        except OverflowError:
            return "out of range"

else:

    def to_date(secs):
        return tuple(time.gmtime(secs))[:8]

    def to_secs(fields):
        year, month, day, hour, minute, second = fields
        year, month = year + (month - 1) // 12, (month - 1) % 12 + 1
        t = calendar.timegm((year, month, 1, 0, 0, 0)) + (day - 1) * 86400 + hour * 3600 + minute * 60 + second
        return t if 0 <= t <= LAST else "out of range"


def year_start(year):
    return FIRST + sum(366 if y % 4 == 0 else 365 for y in range(2000, year)) * 86400


moments = []
for year in range(2000, 2100):
    start = year_start(year)
    march = start + (31 + (29 if year % 4 == 0 else 28)) * 86400
    moments += [start, start + 1, march - 86400, march - 1, march, start + 59 * 86400 - 1, year_start(year + 1) - 1]
    if year > 2000:
        moments.append(start - 1)
step = FIRST
while step < LAST:  # a while loop: range() here takes only small integers
    moments.append(step)
    step += 9955037
moments.append(LAST)
seed = 12345
for _ in range(200):
    seed = (seed * 1103515245 + 12345) % 2**31
    moments.append(FIRST + seed * (LAST - FIRST) // 2**31)

for secs in moments:
    date = to_date(secs)
    print(secs, date, to_secs(date[:6]))

for _ in range(300):
    fields = []
    for lo, hi in ((2000, 2099), (-30, 40), (-400, 400), (-50, 50), (-200, 200), (-5000, 5000)):
        seed = (seed * 1103515245 + 12345) % 2**31
        fields.append(lo + seed % (hi - lo + 1))
    print(fields, to_secs(tuple(fields)))
for fields in [(2000, 1, 1, 0, 0, 2**31 - 1), (2099, 12, 31, 23, 59, 59), (2099, 12, 31, 23, 59, 60), (2000, 1, 1, 0, 0, -1),
               (2000, 0, 1, 0, 0, 0), (2000, -359, 1, 0, 0, 0), (2050, 1, -10000, 0, 0, 0), (2000, 2, 29, 24, 0, 0),
               (2001, 2, 29, 0, 0, 0), (2096, 2, 30, 0, 0, 0), (2000, 1, 1, -2**30, 0, 0)]:
    print(fields, to_secs(fields))
