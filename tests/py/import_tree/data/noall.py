visible = 1
_hidden = 2
import app.util.helpers as _helper_alias
