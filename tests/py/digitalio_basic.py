# board, microcontroller and digitalio: pin names and printing, processor values, the digital line errors.
import board, microcontroller, digitalio
print(board.LED is board.D13, repr(board.LED), repr(microcontroller.pin.P0_00), board.board_id)
print(len(microcontroller.cpu.uid), microcontroller.cpu.frequency, microcontroller.cpu.voltage, microcontroller.cpu.reset_reason, microcontroller.RunMode.SAFE_MODE)
try:
    microcontroller.on_next_reset(3)
except ValueError as e:
    print("ValueError", e)
d = digitalio.DigitalInOut(board.D5)
print(d.direction, d.pull)
try:
    d.value = 1
except AttributeError as e:
    print("AttributeError", e)
d.switch_to_output(value=True, drive_mode=digitalio.DriveMode.OPEN_DRAIN)
print(d.value, d.drive_mode, d.direction)
try:
    d.pull
except AttributeError as e:
    print("AttributeError", e)
d.switch_to_input(pull=digitalio.Pull.UP)
print(d.value, d.pull)
d.pull = digitalio.Pull.DOWN
print(d.value, d.pull)
try:
    d.switch_to_input(pull=1)
except TypeError as e:
    print("TypeError", e)
d2 = digitalio.DigitalInOut(board.D5)
print(digitalio.Pull.UP)
with digitalio.DigitalInOut(board.LED) as led:
    led.direction = digitalio.Direction.OUTPUT
    led.value = True
    print(led.value)
try:
    led.value
except ValueError as e:
    print("ValueError", e)
try:
    digitalio.DigitalInOut(3)
except TypeError as e:
    print("TypeError", e)
try:
    d.direction = 5
except ValueError as e:
    print("ValueError", e)
