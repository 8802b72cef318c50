__all__ = ["helpers", "PUBLIC", "_listed_private"]
PUBLIC = "public"
UNLISTED = "unlisted"
_listed_private = "private but listed"
