# Sources of KelRmaManager/shader.
