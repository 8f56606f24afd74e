# Sources of KelRmaManager/support.
