"""AbletonOSC: answers the OSC requests of Mavrin on UDP 127.0.0.1:11000.

Live imports this package and calls create_instance(). Nothing from Live is
imported at module level, so the OSC and dispatch modules also load outside
Live (tests, the developer simulator).
"""


def create_instance(c_instance):
    from .surface import AbletonOSCSurface
    return AbletonOSCSurface(c_instance)
